# A function value in Tcl is a command prefix: a lambda for apply with its
# captured value bound as the first argument.
proc make_scaler {k} {
    list apply {{k x} {expr {$x > 500 ? $x * $k - 1 : $x * $k + 1}}} $k
}
proc main {} {
    set total 0
    for {set i 1} {$i <= 200000} {incr i} {
        set f [make_scaler [expr {$i % 13}]]
        set total [expr {$total + [{*}$f [expr {$i % 1000}]]}]
        set total [expr {$total % 999983}]
    }
    puts $total
}
main
