proc steps_of {n} {
    set steps 0
    while 1 {
        if {$n % 2 == 0} { set n [expr {$n / 2}] } else { set n [expr {3 * $n + 1}] }
        incr steps
        if {$n == 1} break
    }
    return $steps
}
proc main {} {
    set total 0
    set longest 0
    for {set i 1} {$i <= 30000} {incr i} {
        set s [steps_of $i]
        incr total $s
        if {$s > $longest && $s != 0} { set longest $s }
    }
    puts "$total $longest"
}
main
