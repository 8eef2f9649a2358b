proc main {} {
    set n 2000000
    set flags [lrepeat [expr {$n + 1}] 1]
    lset flags 0 0
    lset flags 1 0
    set i 2
    while {$i * $i <= $n} {
        if {[lindex $flags $i]} {
            for {set j [expr {$i * $i}]} {$j <= $n} {incr j $i} { lset flags $j 0 }
        }
        incr i
    }
    set count 0
    foreach f $flags { if {$f} { incr count } }
    puts $count
}
main
