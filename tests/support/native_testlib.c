/* A tiny extension library that the native-library tests load by path. */
static void* s_services[4];
static int s_registrations;

double testext_add(double a, double b) { return a + b; }

const char* testext_name(void) { return "testext"; }

void RegisterCallbacks(void* a, void* b, void* c, void* d)
{
    s_services[0] = a;
    s_services[1] = b;
    s_services[2] = c;
    s_services[3] = d;
    ++s_registrations;
}

void* testext_service(int i) { return i >= 0 && i < 4 ? s_services[i] : 0; }

int testext_registrations(void) { return s_registrations; }
