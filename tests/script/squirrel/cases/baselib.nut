print(type(1) + " " + type(1.0) + " " + type("s") + " " + type(null) + " " + type(true) + " " + type([]) + " " + type({}) + " " + type(print) + " " + type(function() {}) + "\n");
print(typeof 1 + " " + typeof getroottable() + "\n");
local f = compilestring("return 6 * 7;");
print(f() + "\n");
local withargs = compilestring("return vargv.len();");
print(withargs.call(this, 1, 2) + "\n");
try { compilestring("local = ;"); } catch (e) { print("compile error: " + e + "\n"); }
::globalvar <- 5;
print(globalvar + " " + ::globalvar + " " + getroottable().globalvar + "\n");
globalvar = 6;
print(globalvar + "\n");
local newroot = { print = ::print };
local old = setroottable(newroot);
::onlyinnew <- 1;
setroottable(old);
print(("onlyinnew" in getroottable()) + " " + ("onlyinnew" in newroot) + "\n");
function where() { local si = getstackinfos(2); return si.func + " line " + si.line + " local a=" + si.locals.a; }
function caller(a) { local r = where(); return r; }
print(caller(5) + "\n");
print(array(2, 1).len() + " " + (callee() != null) + "\n");
enum Color { Red, Green = 5, Blue }
const Answer = 42;
const Name = "qv";
print(Color.Red + " " + Color.Green + " " + Color.Blue + " " + Answer + " " + Name + "\n");
print(getconsttable().Answer + "\n");
print(_version_.len() > 0);
print("\n");
print(_versionnumber_ + "\n");
// A bare clear() with the root table as `this` reaches the table default delegate.
local p = ::print, g = ::getroottable;
clear();
p(g().len() + "\n");
