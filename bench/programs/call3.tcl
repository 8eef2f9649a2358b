proc tak {x y z} {
    if {$y < $x} {
        return [tak [tak [expr {$x - 1}] $y $z] [tak [expr {$y - 1}] $z $x] [tak [expr {$z - 1}] $x $y]]
    }
    return $z
}

puts [tak 26 18 9]
