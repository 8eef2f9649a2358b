proc main {} {
    set s ""
    for {set i 0} {$i < 1000000} {incr i} { append s ab }
    puts [string length $s]
}
main
