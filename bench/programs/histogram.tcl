proc main {} {
    set n 1000000
    set m 1000
    set data {}
    set x 1
    for {set i 0} {$i < $n} {incr i} {
        set x [expr {($x * 75 + 74) % 65537}]
        lappend data $x
    }
    set hist [lrepeat $m 0]
    foreach v $data {
        set k [expr {$v % $m}]
        lset hist $k [expr {[lindex $hist $k] + 1}]
    }
    for {set i 1} {$i < $n} {incr i} {
        lset data $i [expr {([lindex $data [expr {$i - 1}]] + [lindex $data $i]) % 1000003}]
    }
    set best 0
    set top 0
    for {set k 0} {$k < $m} {incr k} {
        set c [lindex $hist $k]
        if {$c > $best} {
            set best $c
            set top [expr {$k + 1}]
        }
    }
    puts "$best $top [lindex $data [expr {$n - 1}]]"
}
main
