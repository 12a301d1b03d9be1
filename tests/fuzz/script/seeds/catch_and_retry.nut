for (;;) try { while (1); } catch (e) {}
