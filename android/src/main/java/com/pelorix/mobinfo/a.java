package com.pelorix.mobinfo;

import android.content.Context;
import com.pelorix.mobinfo.checks.StrictModePenalty;
import com.pelorix.mobinfo.platform.AppContext;
import com.pelorix.mobinfo.platform.CallScope;
import com.pelorix.mobinfo.platform.MainThread;
import com.pelorix.mobinfo.values.Telephony;
import org.json.JSONObject;

/**
 * Telephony: the identifiers, the operator, the data network type.
 * Looked up by the native library by name; every method returns null rather than throw,
 * and lets only a StrictMode penalty of the app through.
 */
public final class a {
    private a() {}

    /** The first method of a library call: the values a call shares start afresh. */
    public static JSONObject a(Context context) {
        MainThread.note();
        try {
            CallScope.begin();
            return Telephony.identifiers(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String b(Context context) {
        MainThread.note();
        try {
            return Telephony.operatorName(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }

    public static String c(Context context) {
        MainThread.note();
        try {
            return Telephony.networkTypeName(AppContext.remember(context));
        } catch (Exception | LinkageError | OutOfMemoryError | StackOverflowError e) {
            StrictModePenalty.passOn(e);
            return null;
        }
    }
}
