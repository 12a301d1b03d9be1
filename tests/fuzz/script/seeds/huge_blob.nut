local b = blob(2000000000);
