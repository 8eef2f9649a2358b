# A 10 MB text of records like "id=4213;name=ghijk;price=213": one chunk
# of 1,000 records from a fixed generator, repeated.
proc main {} {
    set letters "abcdefghijklmnopqrstuvwxyz"
    set parts {}
    set x 1
    for {set i 0} {$i < 1000} {incr i} {
        set x [expr {($x * 75 + 74) % 65537}]
        set from [expr {$x % 20}]
        lappend parts "id=$x;name=[string range $letters $from [expr {$from + 2 + $x % 5}]];price=[expr {$x % 1000}]\n"
    }
    set chunk [join $parts ""]
    set text [string repeat $chunk [expr {10000000 / [string length $chunk] + 1}]]
    # Each record: past "name=", its value up to ";", past "price=", its
    # value up to the end of the line.
    set fields {}
    set pos 0
    while 1 {
        set i [string first "name=" $text $pos]
        if {$i < 0} break
        incr i 5
        set j [string first ";" $text $i]
        if {$j < 0} break
        lappend fields [string range $text $i [expr {$j - 1}]]
        set k [string first "price=" $text $j]
        if {$k < 0} break
        incr k 6
        set e [string first "\n" $text $k]
        if {$e < 0} break
        lappend fields [string range $text $k [expr {$e - 1}]]
        set pos $e
    }
    puts "[llength $fields] [lindex $fields end-1] [lindex $fields end]"
}
main
