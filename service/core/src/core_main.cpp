// The service's main; the host entry calls it once the phone is attached.
int fyx_main(int, char**)
{
    return 0;
}
