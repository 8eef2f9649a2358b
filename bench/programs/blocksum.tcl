proc weigh {b} {
    set i 1
    set t 0
    while {$i <= [llength $b]} {
        incr t [lindex $b [expr {$i - 1}]]
        if {!($i >= [llength $b])} { incr t }
        incr i
    }
    return $t
}
proc main {} {
    set b {}
    for {set i 1} {$i <= 1000} {incr i} { lappend b [expr {$i * 7 % 13}] }
    set total 0
    for {set k 0} {$k < 1000} {incr k} { set total [expr {($total + [weigh $b]) % 1000003}] }
    puts $total
}
main
