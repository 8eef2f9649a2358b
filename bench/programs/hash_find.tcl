# The list keeps the values in order; the dict maps each value to its
# position, which is what find on a hash! answers.
proc build {n} {
    set values {}
    set where [dict create]
    for {set i 1} {$i <= $n} {incr i} {
        lappend values $i
        if {![dict exists $where $i]} {dict set where $i [llength $values]}
    }
    return [list $values $where]
}

proc lookups {h n count} {
    set where [lindex $h 1]
    set total 0
    set k 0
    for {set j 0} {$j < $count} {incr j} {
        set k [expr {($k + 7919) % $n}]
        set total [expr {($total + [dict get $where [expr {$k + 1}]]) % 1000003}]
    }
    return $total
}

set small [build 1000]
set big [build 1000000]
puts [lookups $small 1000 1000000]
puts [lookups $big 1000000 1000000]
