proc union {x y} {
    set seen [dict create]
    foreach v $x { dict set seen $v 1 }
    foreach v $y { dict set seen $v 1 }
    return [dict keys $seen]
}
proc main {} {
    set a {}
    set b {}
    for {set i 1} {$i <= 1000000} {incr i} { lappend a $i; lappend b [expr {$i + 500000}] }
    set c [concat $a $b]
    puts "[llength [union $a $b]] [llength [union $c {}]]"
}
main
