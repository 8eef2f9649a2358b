oo::class create O {
    variable a b
    constructor {} { set a 1; set b 2 }
    method a {} { return $a }
    method b {} { return $b }
    method seta {v} { set a $v }
    method setb {v} { set b $v }
}
proc main {} {
    set total 0
    for {set i 0} {$i < 200000} {incr i} {
        set o [O new]
        $o seta [expr {[$o a] + 1}]
        $o setb [expr {[$o a] * [$o b]}]
        incr total [$o b]
        $o destroy
    }
    puts $total
}
main
