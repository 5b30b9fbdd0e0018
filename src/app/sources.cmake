# The application shell: the delegate, the tray and its popover, deep links, the onboarding
# window's host. main.cpp is the executable's own.
target_sources(corvelle PRIVATE
    app/appdelegate.h app/appdelegate.cpp
    app/statusbarcontroller.h app/statusbarcontroller.cpp
    app/popoverwindow.h app/popoverwindow.cpp
    app/onboardingwindow.h app/onboardingwindow.cpp
    app/deeplinkhandler.h app/deeplinkhandler.cpp
    app/displaysession.h app/displaysession.cpp)
