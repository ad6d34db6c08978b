// Starts and ends: the least a static C++ program needs of its process.
int main() {}
