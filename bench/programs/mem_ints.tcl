proc main {} {
    set b {}
    for {set i 1} {$i <= 1000000} {incr i} { lappend b [expr {$i * 7 % 1000003}] }
    set total 0
    foreach x $b { incr total [expr {$x % 1000}] }
    puts "[llength $b] $total"
}
main
