// The peer of scripts/measure-demo.sh: a minimal SDL2 program that opens a
// 640 x 480 window and draws what the demo's map is made of, eight filled
// pie sectors, with SDL's renderer at 60 frames a second, for the number of
// seconds given (default 1). It prints the wall-clock time (ns since the
// epoch) of its first presented frame on its standard output.

#include <SDL.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("peer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    if (!renderer) {
        std::fprintf(stderr, "window: %s\n", SDL_GetError());
        return 1;
    }
    constexpr double kPi = 3.14159265358979323846;
    std::vector<SDL_Vertex> vertices;
    const Uint64 frequency = SDL_GetPerformanceFrequency();
    const Uint64 start = SDL_GetPerformanceCounter();
    Uint64 next = start;
    bool first = true;
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        SDL_SetRenderDrawColor(renderer, 11, 22, 33, 255);
        SDL_RenderClear(renderer);
        vertices.clear();
        for (int i = 0; i < 8; ++i) {
            const float cx = 320, cy = 280, r = float(60 + 20 * (i % 4));
            const SDL_Color c{Uint8(60 * (i % 4)), 120, Uint8(255 - 30 * i), 255};
            for (int s = 0; s < 16; ++s) {
                const double a0 = i * kPi / 4 + kPi / 4 * s / 16, a1 = i * kPi / 4 + kPi / 4 * (s + 1) / 16;
                vertices.push_back({{cx, cy}, c, {0, 0}});
                vertices.push_back({{cx + r * float(std::sin(a0)), cy - r * float(std::cos(a0))}, c, {0, 0}});
                vertices.push_back({{cx + r * float(std::sin(a1)), cy - r * float(std::cos(a1))}, c, {0, 0}});
            }
        }
        SDL_RenderGeometry(renderer, nullptr, vertices.data(), int(vertices.size()), nullptr, 0);
        SDL_RenderPresent(renderer);
        if (first) {
            first = false;
            timespec t{};
            clock_gettime(CLOCK_REALTIME, &t);
            std::printf("%lld%09ld\n", static_cast<long long>(t.tv_sec), t.tv_nsec);
            std::fflush(stdout);
        }
        const Uint64 now = SDL_GetPerformanceCounter();
        if (double(now - start) / double(frequency) >= seconds) break;
        next += frequency / 60;
        if (next > now) SDL_Delay(Uint32((next - now) * 1000 / frequency));
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
