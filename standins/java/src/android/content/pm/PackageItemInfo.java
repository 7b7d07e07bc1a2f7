package android.content.pm;

/** What ApplicationInfo and the other package items share. */
public class PackageItemInfo {
    public String packageName;
    public String name;
    public CharSequence nonLocalizedLabel;

    public PackageItemInfo() {}
}
