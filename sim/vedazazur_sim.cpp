// placeholder: to be written
int main() { return 255; }
