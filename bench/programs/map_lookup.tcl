proc build {n} {
    set m [dict create]
    for {set i 1} {$i <= $n} {incr i} {
        dict set m $i [expr {$i % 100}]
    }
    return $m
}

proc lookups {m n count} {
    set total 0
    set k 0
    for {set j 0} {$j < $count} {incr j} {
        set k [expr {($k + 7919) % $n}]
        set key [expr {$k + 1}]
        set total [expr {$total + [dict get $m $key] + [dict get $m $key]}]
    }
    return $total
}

set small [build 1000]
set big [build 1000000]
puts [lookups $small 1000 1000000]
puts [lookups $big 1000000 1000000]
