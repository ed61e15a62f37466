/* The clients of the server growth benchmark (bench/networking/compare_net_clients.py).
 *   tcp_clients PORT CLIENTS ROUNDS
 * connects CLIENTS sockets to the runner's raw echo server on loopback
 * (retrying until the port opens), then has each of them send 64 bytes and
 * wait for them to come back, ROUNDS times, all clients at once; prints the
 * seconds from the first send to the last answer. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MESSAGE 64

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    const int port = atoi(argv[1]), clients = atoi(argv[2]), rounds = atoi(argv[3]);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    struct pollfd* set = calloc(clients, sizeof *set);
    int* got = calloc(clients, sizeof *got);
    int* left = calloc(clients, sizeof *left);
    char message[MESSAGE], in[4096];
    memset(message, 'm', sizeof message);
    for (int i = 0; i < clients; ++i) {
        for (;;) {
            int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (connect(s, (struct sockaddr*)&a, sizeof a) == 0) {
                set[i].fd = s;
                set[i].events = POLLIN;
                break;
            }
            close(s);
            usleep(20000); /* the server has not opened its port yet */
        }
    }
    usleep(200000); /* every connection accepted before the clock starts */
    const double start = Now();
    for (int i = 0; i < clients; ++i) {
        left[i] = rounds;
        if (send(set[i].fd, message, MESSAGE, 0) != MESSAGE) return 1;
    }
    int running = clients;
    while (running > 0) {
        if (poll(set, clients, 10000) <= 0) return 1;
        for (int i = 0; i < clients; ++i) {
            if (!(set[i].revents & POLLIN)) continue;
            ssize_t r = recv(set[i].fd, in, sizeof in, 0);
            if (r <= 0) return 1;
            got[i] += (int)r;
            while (got[i] >= MESSAGE) {
                got[i] -= MESSAGE;
                if (--left[i] == 0) {
                    set[i].fd = -set[i].fd - 1; /* done: poll skips it */
                    --running;
                    break;
                }
                if (send(set[i].fd, message, MESSAGE, 0) != MESSAGE) return 1;
            }
        }
    }
    printf("%.4f\n", Now() - start);
    return 0;
}
