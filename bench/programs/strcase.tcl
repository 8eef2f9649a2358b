proc main {} {
    set words {}
    for {set i 1} {$i <= 200000} {incr i} {
        lappend words "[expr {$i % 2 ? "Key-" : "KEY-"}][expr {$i * 7919 % 200003}]"
    }
    set words [lsort -nocase $words]
    set hits 0
    set same 0
    foreach w $words {
        set l [string tolower $w]
        if {[string first "key-1" $l] >= 0} { incr hits }
        if {$l eq "key-12345"} { incr same }
    }
    puts "[llength $words] [lindex $words 0] [lindex $words end] $hits $same"
}
main
