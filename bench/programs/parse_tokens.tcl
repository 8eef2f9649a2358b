# A 10 MB text of words, numbers and separators: one chunk of 1,000
# tokens from a fixed generator, repeated.
proc main {} {
    set seps [list " " ", " ". " "; " "\n"]
    set parts {}
    set x 1
    for {set i 0} {$i < 1000} {incr i} {
        set x [expr {($x * 75 + 74) % 65537}]
        if {$x % 3 == 0} {
            lappend parts $x
        } else {
            set from [expr {$x % 20}]
            lappend parts [string range "abcdefghijklmnopqrstuvwxyz" $from [expr {$from + 1 + $x % 5}]]
        }
        lappend parts [lindex $seps [expr {$x % 5}]]
    }
    set chunk [join $parts ""]
    set text [string repeat $chunk [expr {10000000 / [string length $chunk] + 1}]]
    set tokens [regexp -all -inline {[a-z]+|[0-9]+} $text]
    puts "[llength $tokens] [lindex $tokens end]"
}
main
