package quillmar.loadcheck;

import java.lang.reflect.Constructor;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Proxy;
import java.util.Base64;

/**
 * Loads the named library and prints "loaded" or the error's class and message.
 * With "call" after the name it then calls the helper's native method, static
 * or not, on an empty base object and a harness Context, and prints "sealed"
 * and the result in Base64, "null", or "threw" and the exception.
 */
public final class LoadCheck {
    private static final String HELPER = "com.pelorix.mobinfo.PxMobHelper";

    private LoadCheck() {}

    public static void main(String[] args) {
        try {
            System.loadLibrary(args[0]);
            System.out.println("loaded");
        } catch (Throwable e) {
            System.out.println("failed " + e.getClass().getName() + ": " + e.getMessage());
            return;
        }
        if (args.length > 1 && args[1].equals("call")) call();
    }

    private static void call() {
        try {
            Class<?> helper = Class.forName(HELPER);
            Method method = null;
            for (Method candidate : helper.getDeclaredMethods()) {
                if (candidate.getName().equals("getPostParamForQuillmar")) method = candidate;
            }
            if (method == null) throw new IllegalStateException("no native method");
            method.setAccessible(true);
            Object receiver = null;
            if (!Modifier.isStatic(method.getModifiers())) {
                Constructor<?> constructor = helper.getDeclaredConstructor();
                constructor.setAccessible(true);
                receiver = constructor.newInstance();
            }
            Object result = method.invoke(receiver, config(), newObject("org.json.JSONObject"),
                    null, newObject("quillmar.harness.DeviceContext"));
            System.out.println(result == null
                    ? "null" : "sealed " + Base64.getEncoder().encodeToString((byte[]) result));
        } catch (Throwable e) {
            Throwable cause = e.getCause() != null ? e.getCause() : e;
            System.out.println("threw " + cause.getClass().getName() + ": " + cause.getMessage());
        }
    }

    /** A configuration without maps that wants no app list. */
    private static Object config() throws ClassNotFoundException {
        Class<?> type = Class.forName("com.pelorix.mobinfo.ConfigInterface");
        return Proxy.newProxyInstance(type.getClassLoader(), new Class<?>[] {type},
                (proxy, method, methodArgs) ->
                        method.getReturnType() == boolean.class ? Boolean.FALSE : null);
    }

    private static Object newObject(String className) throws ReflectiveOperationException {
        return Class.forName(className).getConstructor().newInstance();
    }
}
