proc main {} {
    set s 0.0
    set sign 1.0
    set d 1.0
    for {set i 0} {$i < 10000000} {incr i} {
        set s [expr {$s + $sign / $d}]
        set sign [expr {-$sign}]
        set d [expr {$d + 2.0}]
    }
    puts [expr {int($s * 4.0 * 100000000.0)}]
}
main
