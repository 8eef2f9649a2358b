proc main {} {
    set names {}
    for {set i 1} {$i <= 1000} {incr i} { lappend names "item-[expr {$i * 7919 % 10007}]" }
    set wanted {}
    for {set j 1} {$j <= 100} {incr j} { lappend wanted "item-[expr {$j * 10 * 7919 % 10007}]" }
    set total 0
    for {set k 0} {$k < 50} {incr k} {
        foreach w $wanted {
            foreach n $names { if {$n eq $w} { incr total } }
        }
    }
    puts $total
}
main
