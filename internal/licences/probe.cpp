// Links what the program links, so that the notices name the packages of the
// shared libraries the program loads. Never run.
int main() { return 0; }
