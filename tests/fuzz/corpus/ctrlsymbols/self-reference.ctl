$set $setA = a$setA
$set $r = $setA
y $r
