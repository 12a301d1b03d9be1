// Process entry. Filled in as the shell lands.
int main() { return 0; }
