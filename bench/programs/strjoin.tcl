proc piece {word i} { return "$word:$i," }
proc main {} {
    set out ""
    for {set i 1} {$i <= 1500000} {incr i} { append out [piece key [expr {$i % 1000}]] }
    puts [string length $out]
}
main
