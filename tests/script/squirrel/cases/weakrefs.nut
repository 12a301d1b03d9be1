local t = { v = 1 };
local w = t.weakref();
print(typeof w + " " + w.ref().v + "\n");
t = null;
print((w.ref() == null) + "\n");
print((5).weakref() + "\n");
class Node { next = null; }
local a = Node(), b = Node();
a.next = b; b.next = a;
local wa = a.weakref();
a = null; b = null;
print((wa.ref() != null) + "\n");
print((collectgarbage() >= 2) + " " + (wa.ref() == null) + "\n");
local arr = []; arr.append(arr);
local wr = arr.weakref(); arr = null;
collectgarbage();
print((wr.ref() == null) + "\n");
