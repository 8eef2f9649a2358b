oo::class create Account {
    variable balance ops
    constructor {id} { set balance $id; set ops 0 }
    method deposit {amount {fee ""}} {
        set balance [expr {$balance + $amount}]
        if {$fee ne ""} { set balance [expr {$balance - $fee}] }
        incr ops
        return $balance
    }
    method withdraw {amount} {
        if {$amount > $balance} { return 0 }
        set balance [expr {$balance - $amount}]
        incr ops
        return $amount
    }
    method balance {} { return $balance }
    method ops {} { return $ops }
}
proc main {} {
    set accounts {}
    for {set i 1} {$i <= 10} {incr i} { lappend accounts [Account new $i] }
    set total 0
    for {set i 1} {$i <= 300000} {incr i} {
        set acct [lindex $accounts [expr {$i % 10}]]
        if {$i % 3 == 0} { $acct deposit [expr {$i % 100}] 1 } else { $acct deposit [expr {$i % 50}] }
        set w [$acct withdraw [expr {$i % 70}]]
        set total [expr {$total + $w}]
    }
    foreach acct $accounts { set total [expr {$total + [$acct balance] + [$acct ops]}] }
    puts $total
}
main
