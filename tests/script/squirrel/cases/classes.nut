class Animal {
  name = null;
  static count = [0];
  constructor(n) { name = n; Animal.count[0]++; }
  function speak() { return name + " makes a sound"; }
  function _tostring() { return "Animal(" + name + ")"; }
}
class Dog extends Animal {
  constructor(n) { base.constructor(n); }
  function speak() { return base.speak() + ": woof"; }
}
local d = Dog("rex");
print(d.speak() + " " + d + " " + Animal.count[0] + " " + Dog.count[0] + "\n");
print((d instanceof Dog) + " " + (d instanceof Animal) + " " + (Animal("cat") instanceof Dog) + "\n");
print((d.getclass() == Dog) + " " + (Dog.getbase() == Animal) + " " + (Animal.getbase() == null) + " " + typeof d + " " + typeof Dog + "\n");
class Point { x = 0; y = 0; function set(a, b) { x = a; y = b; return this; } }
local p = Point(); local q = Point();
p.set(1, 2);
print(p.x + "," + p.y + " " + q.x + "," + q.y + "\n");
try { p.z = 3; } catch (e) { print(e + "\n"); }
try { Point.newfield <- 1; } catch (e) { print(e + "\n"); }
class Attr </ kind = "shape" /> {
  </ editable = true /> width = 10;
  function area() { return width * width; }
}
print(Attr.getattributes(null).kind + " " + Attr.getattributes("width").editable + " " + Attr().area() + "\n");
class Holder { list = []; }
local h1 = Holder(), h2 = Holder();
h1.list.append(1);
print(h2.list.len() + "\n");
local c2 = clone p; c2.x = 99; print(p.x + " " + c2.x + "\n");
local Anon = class { v = 3; function get() { return v; } };
print(Anon().get() + "\n");
class Counter { n = 0; function inc() { n++; return this; } }
print(Counter().inc().inc().n + "\n");
class Base2 { function _inherited(attrs) { ::print("inherited by a class\n"); } }
class Derived2 extends Base2 {}
class Meta { function _newmember(k, v, attrs, isstatic) { ::print("newmember " + k + "\n"); } }
class WithMeta extends Meta { function foo() {} }
class Meta3 { function _newmember(k, v, isstatic) { ::print("newmember3 " + k + " " + isstatic + "\n"); } }
class WithMeta3 extends Meta3 { static s = 1; }
class NoArgs { function _inherited() { ::print("inherited without arguments\n"); } }
class FromNoArgs extends NoArgs {}
local inst = Point.instance(); print(inst.x + "\n");
try { foreach (k, v in Point()) print("iter " + k + "\n"); } catch (e) { print(e + "\n"); }
class ns {}
ns.Inner <- class { function hi() { return "inner"; } };
print(ns.Inner().hi() + "\n");
