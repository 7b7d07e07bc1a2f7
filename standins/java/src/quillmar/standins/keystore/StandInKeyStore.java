package quillmar.standins.keystore;

import java.io.InputStream;
import java.io.OutputStream;
import java.security.Key;
import java.security.KeyStore.LoadStoreParameter;
import java.security.KeyStoreException;
import java.security.KeyStoreSpi;
import java.security.cert.Certificate;
import java.util.Collections;
import java.util.Date;
import java.util.Enumeration;

/** The keystore's keys of this process: read and deleted; keys come only from generation. */
public final class StandInKeyStore extends KeyStoreSpi {
    public StandInKeyStore() {}

    @Override
    public void engineLoad(InputStream stream, char[] password) {
        if (stream != null) throw new IllegalArgumentException("the keystore takes no stream");
    }

    @Override
    public void engineLoad(LoadStoreParameter parameter) {
        if (parameter != null) throw new IllegalArgumentException("the keystore takes none");
    }

    @Override
    public Key engineGetKey(String alias, char[] password) {
        AndroidKeyStoreProvider.Entry entry = AndroidKeyStoreProvider.KEYS.get(alias);
        return entry == null ? null : entry.key;
    }

    @Override
    public Certificate[] engineGetCertificateChain(String alias) {
        AndroidKeyStoreProvider.Entry entry = AndroidKeyStoreProvider.KEYS.get(alias);
        return entry == null ? null : entry.chain.clone();
    }

    @Override
    public Certificate engineGetCertificate(String alias) {
        AndroidKeyStoreProvider.Entry entry = AndroidKeyStoreProvider.KEYS.get(alias);
        return entry == null ? null : entry.chain[0];
    }

    @Override
    public Date engineGetCreationDate(String alias) {
        return null;
    }

    @Override
    public void engineSetKeyEntry(String alias, Key key, char[] password, Certificate[] chain)
            throws KeyStoreException {
        throw new KeyStoreException("the stand-in keystore imports no keys");
    }

    @Override
    public void engineSetKeyEntry(String alias, byte[] key, Certificate[] chain)
            throws KeyStoreException {
        throw new KeyStoreException("the stand-in keystore imports no keys");
    }

    @Override
    public void engineSetCertificateEntry(String alias, Certificate cert) throws KeyStoreException {
        throw new KeyStoreException("the stand-in keystore imports no certificates");
    }

    @Override
    public void engineDeleteEntry(String alias) {
        AndroidKeyStoreProvider.KEYS.remove(alias);
    }

    @Override
    public Enumeration<String> engineAliases() {
        return Collections.enumeration(AndroidKeyStoreProvider.KEYS.keySet());
    }

    @Override
    public boolean engineContainsAlias(String alias) {
        return AndroidKeyStoreProvider.KEYS.containsKey(alias);
    }

    @Override
    public int engineSize() {
        return AndroidKeyStoreProvider.KEYS.size();
    }

    @Override
    public boolean engineIsKeyEntry(String alias) {
        return engineContainsAlias(alias);
    }

    @Override
    public boolean engineIsCertificateEntry(String alias) {
        return false;
    }

    @Override
    public String engineGetCertificateAlias(Certificate cert) {
        return null;
    }

    @Override
    public void engineStore(OutputStream stream, char[] password) {
        throw new UnsupportedOperationException("the keystore is not stored by the app");
    }
}
