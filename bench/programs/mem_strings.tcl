proc main {} {
    set b {}
    for {set i 1} {$i <= 1000000} {incr i} { lappend b "k$i" }
    set total 0
    foreach s $b { incr total [string length $s] }
    puts "[llength $b] $total"
}
main
