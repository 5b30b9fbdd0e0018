target_sources(corvelle PRIVATE
    core/config.h core/config.cpp
    core/console.h core/console.cpp)
