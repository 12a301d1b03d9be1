local s = "bom";
