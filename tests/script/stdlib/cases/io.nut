// io: the file class, loading and writing scripts, the standard streams
local path = tmpdir + "/io_data.bin";
local f = file(path, "wb+");
print(typeof f + " " + f.len() + "\n");
f.writen(0x01020304, 'i');
f.writen(2.5, 'f');
f.writen(-7, 's');
print("len " + f.len() + " tell " + f.tell() + "\n");
f.seek(0);
print(format("%08x", f.readn('i')) + " " + f.readn('f') + " " + f.readn('s') + "\n");
try { f.readn('i'); } catch (e) { print("read at end: " + e + "\n"); }
print("eos " + (f.eos() != null) + "\n");
f.seek(4);
local bl = f.readblob(100);
print("readblob " + bl.len() + "\n");
f.seek(0, 'e');
f.writeblob(bl);
print("after writeblob " + f.len() + "\n");
print("flush " + (f.flush() != null) + "\n");
f.close();
try { f.tell(); } catch (e) { print("closed: " + e + "\n"); }
try { file(tmpdir + "/no/such/dir/x", "r"); } catch (e) { print("open: " + e + "\n"); }
try { file(path, "rz"); } catch (e) { print("mode: " + e + "\n"); }
// scripts
local src = tmpdir + "/io_script.nut";
local sf = file(src, "wb");
foreach (ch in "return this.counter + 1;") sf.writen(ch, 'b');
sf.close();
counter <- 41;
print("dofile " + dofile(src) + "\n");
local fn = loadfile(src);
print("loadfile " + typeof fn + " " + fn() + "\n");
local compiled = tmpdir + "/io_script.cnut";
writeclosuretofile(compiled, fn);
local cf = file(compiled, "rb");
print(format("header %02x %02x\n", cf.readn('b'), cf.readn('b')));
cf.close();
counter = 99;
print("compiled dofile " + dofile(compiled) + "\n");
print("compiled loadfile " + loadfile(compiled)() + "\n");
local bad = tmpdir + "/io_bad.nut";
local bf = file(bad, "wb");
foreach (ch in "local = ;") bf.writen(ch, 'b');
bf.close();
try { loadfile(bad); } catch (e) { print("syntax error caught\n"); }
try { dofile(tmpdir + "/missing.nut"); } catch (e) { print("missing: " + e + "\n"); }
local fake = tmpdir + "/io_fake.cnut";
local ff = file(fake, "wb");
foreach (x in [0xFA, 0xFA, 1, 2, 3]) ff.writen(x, 'b');
ff.close();
try { loadfile(fake); } catch (e) { print("fake: " + e + "\n"); }
print(typeof stdout + " " + typeof stdin + " " + typeof stderr + "\n");
stdout.flush();
remove(path); remove(src); remove(compiled); remove(bad); remove(fake);
