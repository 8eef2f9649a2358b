proc main {} {
    set b {}
    for {set i 0} {$i < 1000000} {incr i} { lappend b [expr {int(rand() * 1000000) + 1}] }
    set b [lsort -integer $b]
    puts [llength $b]
}
main
