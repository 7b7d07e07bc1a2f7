package android.content.pm;

public class PackageInfo {
    public String packageName;
    @Deprecated
    public int versionCode;
    public String versionName;
    public ApplicationInfo applicationInfo;

    public PackageInfo() {}
}
