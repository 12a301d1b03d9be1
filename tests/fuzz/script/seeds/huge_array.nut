local a = array(100000000, 0);
