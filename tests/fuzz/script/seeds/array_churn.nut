local keep = [];
while (true)(array(400000, keep.len())); keep.push(array(400000, keep.len()));
