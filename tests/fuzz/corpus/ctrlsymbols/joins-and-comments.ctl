$set $dir = /data/run1/
$set $b = $dir//x
# comment
$dir//input.grd # note
value#note
x = $b;$dir
  $set $c = 2
