package android.content;

import android.content.pm.ApplicationInfo;
import android.content.pm.PackageManager;
import android.content.res.Resources;
import java.io.File;

/** The part of the app's context that the native library calls. */
public abstract class Context {
    public Context() {}

    public abstract String getPackageName();

    public abstract PackageManager getPackageManager();

    public abstract ApplicationInfo getApplicationInfo();

    /** With a null receiver nothing is registered; the sticky intent is returned. */
    public abstract Intent registerReceiver(BroadcastReceiver receiver, IntentFilter filter);

    public abstract Resources getResources();

    public abstract File getFilesDir();
}
