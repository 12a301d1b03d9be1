// blob: typed reads and writes, seeking, resizing, byte access and the cast helpers
local b = blob(0);
print(typeof b + " " + b.len() + " " + b.tell() + "\n");
local types = ['i', 's', 'w', 'c', 'b', 'f', 'd', 'l'];
local values = [-123456, -2, 65535, -5, 250, 1.5, -0.25, 7];
foreach (i, t in types) b.writen(values[i], t);
print("len " + b.len() + " tell " + b.tell() + " eos " + b.eos() + "\n");
b.seek(0);
foreach (t in types) print(b.readn(t) + " ");
print("\n");
// narrowing on write
b.seek(0);
b.writen(70000, 'w');
b.writen(-1, 'b');
b.writen(300, 'c');
b.seek(0);
print(b.readn('w') + " " + b.readn('b') + " " + b.readn('c') + "\n");
// seek origins
b.seek(-4, 'e');
print("from end " + b.tell() + "\n");
b.seek(-2, 'c');
print("back " + b.tell() + "\n");
b.seek(3, 'b');
print("begin " + b.tell() + "\n");
print("seek past end: " + b.seek(1000) + " tell " + b.tell() + "\n");
try { b.seek(0, 'x'); } catch (e) { print("bad origin: " + e + "\n"); }
// reading past the end
b.seek(0, 'e');
try { b.readn('i'); } catch (e) { print("read at end: " + e + "\n"); }
try { b.readn('q'); } catch (e) { print("bad type: " + e + "\n"); }
// byte access and iteration
local c = blob(4);
c[0] = 0x11; c[1] = 0x22; c[2] = 0x33; c[3] = 0x1FF;
local bytes = "";
foreach (i, x in c) bytes += i + ":" + x + " ";
print(bytes + "\n");
try { c[4] = 1; } catch (e) { print("index: " + e + "\n"); }
try { local x = c[-1]; } catch (e) { print("index: " + e + "\n"); }
// swaps
c.swap2();
print(format("%02x %02x %02x %02x\n", c[0], c[1], c[2], c[3]));
c.swap4();
print(format("%02x %02x %02x %02x\n", c[0], c[1], c[2], c[3]));
// resize keeps the content and clamps the pointer
c.seek(4);
c.resize(2);
print("resized " + c.len() + " tell " + c.tell() + " " + c[1] + "\n");
c.resize(6);
print("grown " + c.len() + "\n");
try { c.resize(-1); } catch (e) { print("negative resize: " + e + "\n"); }
// readblob / writeblob and clone
local d = blob(0);
d.writeblob(c);
d.seek(1);
local part = d.readblob(3);
print("part " + part.len() + " " + part[0] + "\n");
local e2 = clone d;
e2[0] = 99;
print("clone independent " + d[0] + " " + e2[0] + " " + e2.len() + "\n");
// global helpers
print(castf2i(1.0) + " " + casti2f(1065353216) + "\n");
print(format("%08x %08x %04x\n", swap4(0x11223344), swap4(-1), swap2(0x1234) & 0xffff));
print(swap2(0x0080) + " " + swapfloat(swapfloat(2.5)) + "\n");
try { blob(-1); } catch (e) { print("negative size: " + e + "\n"); }
// a native constructor refuses objects it did not make
local re = regexp("a");
try { blob.constructor.call(re, 4); } catch (e) { print("reuse: " + e + "\n"); }
try { regexp.constructor.call(c, "b"); } catch (e) { print("reuse: " + e + "\n"); }
try { blob.constructor.call(c, 4); } catch (e) { print("rebuild: " + e + "\n"); }
print(re.match("a") + " " + c.len() + "\n");
// a blob written into itself, at the start and where it has to grow
local self = blob(4);
self[0] = 1; self[1] = 2; self[2] = 3; self[3] = 4;
self.seek(2);
print("self write " + self.writeblob(self) + " " + self.len() + " " + self[2] + self[3] + self[4] + self[5] + "\n");
