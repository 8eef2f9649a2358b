# A function value in Tcl is a command prefix: a lambda for apply with its
# captured value bound as the first argument.
proc make_adder {n} { list apply {{n x} {expr {$x + $n}}} $n }
proc make_weigher {k} { list apply {{k acc x} {expr {$k * $x + $acc}}} $k }
proc map_list {f xs} {
    set out {}
    foreach x $xs { lappend out [{*}$f $x] }
    return $out
}
proc fold {f acc xs} {
    foreach x $xs { set acc [{*}$f $acc $x] }
    return $acc
}
proc main {} {
    set nums {}
    for {set i 1} {$i <= 1000} {incr i} { lappend nums $i }
    set total 0
    for {set k 1} {$k <= 6000} {incr k} {
        set total [expr {$total + [fold [make_weigher [expr {$k % 7 + 1}]] 0 [map_list [make_adder $k] $nums]]}]
        set total [expr {$total % 999983}]
    }
    puts $total
}
main
