proc main {} {
    set total 0
    for {set i 1} {$i <= 100000} {incr i} {
        set r [dict create id $i name item qty [expr {$i % 10}] price 3 pos [dict create x $i y 2] tags {}]
        dict set r qty [expr {[dict get $r qty] + 1}]
        dict set r pos x [expr {[dict get $r pos x] + [dict get $r pos y]}]
        set total [expr {($total + [dict get $r qty] * [dict get $r price] + [dict get $r pos x]) % 1000003}]
    }
    puts $total
}
main
