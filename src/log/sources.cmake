# The console: every diagnostic line, below everything else.
target_sources(corvelle PRIVATE
    log/console.h log/console.cpp)
