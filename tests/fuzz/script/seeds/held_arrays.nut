local keep = [];
while (true) keep.push(array(400000, keep.len()));
