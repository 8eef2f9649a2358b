proc main {} {
    set names {}
    for {set i 1} {$i <= 1000} {incr i} { lappend names "item-[expr {$i * 7919 % 10007}]" }
    set wanted {}
    for {set j 1} {$j <= 100} {incr j} { lappend wanted "item-[expr {$j * 10 * 7919 % 10007}]" }
    set total 0
    for {set r 0} {$r < 500} {incr r} {
        foreach w $wanted { incr total [expr {[lsearch -exact $names $w] + 1}] }
    }
    set text ""
    for {set i 1} {$i <= 100000} {incr i} { append text "w$i " }
    for {set j 1} {$j <= 3000} {incr j} {
        incr total [expr {[string first "w[expr {$j * 331 % 100000 + 1}] " $text] + 1}]
        set total [expr {$total % 999983}]
    }
    puts $total
}
main
