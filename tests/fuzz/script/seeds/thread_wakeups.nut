local t = newthread(function() { while (1) suspend(1); });
t.call();
while (1) t.wakeup();
