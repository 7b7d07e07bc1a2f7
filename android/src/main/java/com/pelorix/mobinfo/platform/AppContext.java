package com.pelorix.mobinfo.platform;

import android.content.Context;
import com.pelorix.mobinfo.checks.StrictModePenalty;

/**
 * The application context that a companion method with a Context saw last, for the methods
 * that get none. Only the application's own context is kept, never an activity or a service,
 * so nothing with a shorter life is held.
 */
public final class AppContext {
    private static volatile Context application;

    private AppContext() {}

    /** Keeps context's application context and returns context itself. */
    public static Context remember(Context context) {
        if (context != null) {
            Context app;
            try {
                app = context.getApplicationContext();
            } catch (RuntimeException e) {
                // A context that cannot name its application still serves its own call.
                StrictModePenalty.passOn(e);
                app = null;
            }
            if (app != null) {
                application = app;
            }
        }
        return context;
    }

    /** The application context seen earlier in this process, or null. */
    public static Context get() {
        return application;
    }
}
