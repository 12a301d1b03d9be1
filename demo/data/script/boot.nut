// Runs first at start-up, in the root table.
VERSION <- "0.1";
