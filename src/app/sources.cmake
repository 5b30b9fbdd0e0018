# The application shell: the delegate, the tray and its popover, deep links, the onboarding
# window's host. main.cpp is the executable's own.
target_sources(corvelle PRIVATE
    app/application.h app/application.cpp
    app/appdelegate.h app/appdelegate.cpp
    app/traycontroller.h app/traycontroller.cpp
    app/popoverwindow.h app/popoverwindow.cpp
    app/onboardingwindow.h app/onboardingwindow.cpp
    app/deeplinkhandler.h app/deeplinkhandler.cpp
    app/displaysession.h app/displaysession.cpp
    app/endsignals.h app/endsignals.cpp
    app/localservice.h app/localservice.cpp)
# The generated QML type registrations include the headers by their bare names.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app)

# The application's own images, at :/Corvelle/resources/<name>.svg: "AppLogo" (the application
# icon, also installed under its desktop name) and "StatusBarIcon" (the tray icon).
set_source_files_properties(${PROJECT_SOURCE_DIR}/resources/app/com.tamberlow.Corvelle.svg
    PROPERTIES QT_RESOURCE_ALIAS AppLogo.svg)
qt_add_resources(corvelle corvelle_app_images
    PREFIX /Corvelle/resources
    BASE ${PROJECT_SOURCE_DIR}/resources/app
    FILES
        ${PROJECT_SOURCE_DIR}/resources/app/com.tamberlow.Corvelle.svg
        ${PROJECT_SOURCE_DIR}/resources/app/StatusBarIcon.svg)
