// A program that does nothing, linked as varnolt is: the floor of starting a
// process, for bench/end_to_end.sh to time a loop of it against the same
// loop of varnolt and of cp.
int main() {
    return 0;
}
