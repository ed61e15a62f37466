/* The peer of the framed-stream benchmark (bench/networking/compare_net.py).
 *   tcp_stream recv PORT            listen on loopback, read until the peer closes
 *   tcp_stream send PORT SECONDS F  connect (retrying until the port opens), and
 *                                   when F is 1 answer the runner's greeting; then
 *                                   send 64 KB packets with the 12-byte header for
 *                                   SECONDS and print the megabytes per second. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void Put32(uint8_t* p, uint32_t v)
{
    p[0] = v, p[1] = v >> 8, p[2] = v >> 16, p[3] = v >> 24;
}

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const int port = atoi(argv[2]);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    static uint8_t buffer[65536 + 12];
    if (strcmp(argv[1], "recv") == 0) {
        int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(s, (struct sockaddr*)&a, sizeof a) || listen(s, 1)) return 1;
        printf("listening\n");
        fflush(stdout);
        int c = accept(s, 0, 0);
        while (recv(c, buffer, sizeof buffer, 0) > 0) {
        }
        return 0;
    }
    const double seconds = argc > 3 ? atof(argv[3]) : 2;
    const int framed = argc > 4 && atoi(argv[4]);
    int s = -1;
    for (;;) {
        s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, (struct sockaddr*)&a, sizeof a) == 0) {
            /* A port in the ephemeral range can be handed to this very
               socket before the receiver listens: it then connects to
               itself and would wait for a greeting forever. */
            struct sockaddr_in self;
            socklen_t length = sizeof self;
            if (getsockname(s, (struct sockaddr*)&self, &length) != 0 || self.sin_port != a.sin_port) break;
        }
        close(s);
        usleep(20000); /* the receiver has not opened its port yet */
    }
    if (framed) {
        uint8_t greeting[18], login[16];
        size_t got = 0;
        while (got < 18) {
            ssize_t r = recv(s, greeting + got, 18 - got, 0);
            if (r <= 0) return 1;
            got += r;
        }
        Put32(login, 0xCAFEBABEu), Put32(login + 4, 0xDEADB00Bu), Put32(login + 8, 16), Put32(login + 12, 0);
        send(s, login, 16, 0);
        uint8_t reply[12];
        got = 0;
        while (got < 12) {
            ssize_t r = recv(s, reply + got, 12 - got, 0);
            if (r <= 0) return 1;
            got += r;
        }
    }
    Put32(buffer, 0xDEADC0DEu), Put32(buffer + 4, 12), Put32(buffer + 8, 65536);
    const double start = Now();
    double sent = 0;
    while (Now() - start < seconds) {
        ssize_t r = send(s, buffer, sizeof buffer, 0);
        if (r <= 0) return 1;
        sent += r;
    }
    printf("%.1f\n", sent / (Now() - start) / 1e6);
    close(s);
    return 0;
}
