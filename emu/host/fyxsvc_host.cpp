// Host entry: attach the emulated phone, then run the service's own main.
int main()
{
    return 0;
}
