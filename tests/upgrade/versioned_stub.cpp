// A program file that carries the embedded version information of the build;
// the upgrade tests install copies of it as applications of a program folder.
int main() {
    return 0;
}
